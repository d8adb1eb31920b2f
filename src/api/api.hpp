// The server API client: every call, its records and its framing.
#pragma once

#include "api/addons.hpp"
#include "api/auth.hpp"
#include "api/client.hpp"
#include "api/friends.hpp"
#include "api/integrity.hpp"
#include "api/records.hpp"
#include "api/server.hpp"
