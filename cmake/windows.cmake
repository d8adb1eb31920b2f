# The Windows side of the build (included from CMakeLists.txt when WIN32).

# Header-only libraries enter through a folder of their own in the build
# folder, so the host's /usr/include never is on the cross compiler's path.
set(QUORVANE_HOST_INCLUDE /usr/include CACHE PATH "Where the host's header-only libraries (nlohmann, boost) are")
set(QUORVANE_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QUORVANE_HEADER_ONLY_DIR})
foreach(_lib IN ITEMS nlohmann boost)
  if(NOT EXISTS ${QUORVANE_HOST_INCLUDE}/${_lib})
    message(FATAL_ERROR "${QUORVANE_HOST_INCLUDE}/${_lib} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK ${QUORVANE_HOST_INCLUDE}/${_lib} ${QUORVANE_HEADER_ONLY_DIR}/${_lib} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QUORVANE_HEADER_ONLY_DIR}
                      INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_HEADER_ONLY_DIR})
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
                      INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${QUORVANE_HEADER_ONLY_DIR}
                      INTERFACE_INCLUDE_DIRECTORIES ${QUORVANE_HEADER_ONLY_DIR})

# Every Windows call takes UTF-16 (the W functions); Windows 10 and later.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Boost's system error texts (the browser shell's server) in UTF-8, from
# Windows' UTF-16 texts, like every other error text of the program.
add_compile_definitions(BOOST_SYSTEM_USE_UTF8)

set(QUORVANE_PLATFORM_DIR src/platform/windows)
set(QUORVANE_HTTP_LIBS winhttp)
# Ed25519 for signed launcher updates: Debian's libgcrypt for mingw, its
# static archives by full name so no DLL of it is needed beside the .exe.
find_library(QUORVANE_GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
find_library(QUORVANE_GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
set(QUORVANE_CRYPTO_LIBS bcrypt ${QUORVANE_GCRYPT_LIB} ${QUORVANE_GPG_ERROR_LIB} ws2_32)
set(QUORVANE_PLATFORM_LIBS crypt32 ws2_32 shell32 ole32 uuid)
# Asio's sockets (the browser shell's server).
set(QUORVANE_SOCKET_LIBS ws2_32 mswsock)
