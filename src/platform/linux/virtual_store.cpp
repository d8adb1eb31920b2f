#include "platform/virtual_store.hpp"

namespace qv::platform {

std::filesystem::path virtualStoreCopy(const std::filesystem::path&) { return {}; }

}  // namespace qv::platform
