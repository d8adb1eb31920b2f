# Checks of the build-time values, included by the top CMakeLists.txt and run
# on its own by the package test (cmake -D... -P cmake/check_build_values.cmake).
# Reads CMAKE_BUILD_TYPE, QUORVANE_SERVER_SCHEME, QUORVANE_SERVER_DOMAIN,
# QUORVANE_API_KEY, QUORVANE_REALMLIST, QUORVANE_UPDATE_PUBLIC_KEY and
# QUORVANE_ALLOW_INSECURE_RELEASE.

if(NOT QUORVANE_SERVER_SCHEME MATCHES "^(http|https)$")
  message(FATAL_ERROR "QUORVANE_SERVER_SCHEME must be http or https, not \"${QUORVANE_SERVER_SCHEME}\"")
endif()
string(LENGTH "${QUORVANE_UPDATE_PUBLIC_KEY}" _key_length)
if(NOT _key_length EQUAL 0 AND (NOT _key_length EQUAL 44 OR
   NOT QUORVANE_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
  message(FATAL_ERROR "QUORVANE_UPDATE_PUBLIC_KEY is not the base64 of a 32-byte Ed25519 public key "
                      "(44 characters ending in \"=\", as quorvane-sign prints it)")
endif()

# Release and MinSizeRel are the builds handed to players: they must name the
# real server, so an empty value stops the configuration here instead of
# shipping a launcher whose every call is refused. They must also be safe on
# a network the player does not control: the API over https and updates
# signed, unless the builder says otherwise. Other build types are for
# development and keep the demo defaults.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  foreach(_var IN ITEMS QUORVANE_API_KEY QUORVANE_SERVER_DOMAIN QUORVANE_REALMLIST)
    string(STRIP "${${_var}}" _value)
    if(_value STREQUAL "")
      message(FATAL_ERROR "${_var} is empty: a ${CMAKE_BUILD_TYPE} build needs the real server's value "
                          "(-D${_var}=...); see \"Building for a real server\" in README.md")
    endif()
  endforeach()
  if(QUORVANE_SERVER_DOMAIN MATCHES "^(127\\.0\\.0\\.1|localhost)(:|$)")
    message(WARNING "A ${CMAKE_BUILD_TYPE} build aimed at ${QUORVANE_SERVER_DOMAIN}, the demo server on loopback")
  endif()

  set(_unsafe "")
  if(NOT QUORVANE_SERVER_SCHEME STREQUAL "https")
    string(APPEND _unsafe "\n  QUORVANE_SERVER_SCHEME is ${QUORVANE_SERVER_SCHEME}, not https: anyone on the network "
           "between a player and the server (a shared Wi-Fi, a hostile router) can read the players' passwords "
           "and session tokens and change every answer: notices, file manifests and game files, and the update "
           "offer with its hash.")
  endif()
  if(_key_length EQUAL 0)
    string(APPEND _unsafe "\n  QUORVANE_UPDATE_PUBLIC_KEY is empty: whoever can change the update offer (that "
           "attacker, or anyone who takes over the server or its download host) can make every launcher "
           "download and run a program of their choice.")
  endif()
  if(NOT _unsafe STREQUAL "")
    if(QUORVANE_ALLOW_INSECURE_RELEASE)
      message(WARNING "An insecure ${CMAKE_BUILD_TYPE} build (QUORVANE_ALLOW_INSECURE_RELEASE=ON):${_unsafe}")
    else()
      message(FATAL_ERROR "A ${CMAKE_BUILD_TYPE} build needs -DQUORVANE_SERVER_SCHEME=https and "
                          "-DQUORVANE_UPDATE_PUBLIC_KEY=... (quorvane-sign keygen):${_unsafe}\n"
                          "Only for a trusted network: -DQUORVANE_ALLOW_INSECURE_RELEASE=ON.")
    endif()
  endif()
endif()
