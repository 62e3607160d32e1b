# The public key updates must be signed with. A release is configured with
# -DBW_UPDATE_PUBLIC_KEY=/path/to/the/maker's/public.pem. The development pair in keys/ is
# public, so a program that trusted it would start whatever anyone signed with it: only test
# and demo builds trust it, through BW_TRUST_DEV_KEY. A build with neither takes no updates.
#
# Sets BW_BUILT_IN_KEY_PEM (empty without a key), BW_DEV_KEY_PEM and BW_TAKES_UPDATES (0/1).
set(BW_DEV_UPDATE_KEY ${PROJECT_SOURCE_DIR}/keys/update-dev.pub.pem)
# Build folders configured when the development key was the default are development builds:
# they keep trusting it (and `make package` still refuses them unless told). A new folder
# trusts it only when asked.
if(NOT DEFINED CACHE{BW_TRUST_DEV_KEY} AND BW_UPDATE_PUBLIC_KEY STREQUAL BW_DEV_UPDATE_KEY)
  set(BW_TRUST_DEV_KEY ON CACHE BOOL "Accept updates signed with the development key in keys/ (test and demo builds only)")
endif()
option(BW_TRUST_DEV_KEY "Accept updates signed with the development key in keys/ (test and demo builds only)" OFF)
set(BW_UPDATE_PUBLIC_KEY "" CACHE FILEPATH "ed25519 public key (PEM) of the maker that updates are checked against")
# Build folders configured when the development key was the default still name it here.
if(BW_UPDATE_PUBLIC_KEY STREQUAL BW_DEV_UPDATE_KEY)
  set(BW_UPDATE_PUBLIC_KEY "" CACHE FILEPATH "ed25519 public key (PEM) of the maker that updates are checked against"
      FORCE)
endif()
file(READ ${BW_DEV_UPDATE_KEY} BW_DEV_KEY_PEM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BW_DEV_UPDATE_KEY})
set(BW_BUILT_IN_KEY_PEM "")
if(BW_UPDATE_PUBLIC_KEY)
  file(READ ${BW_UPDATE_PUBLIC_KEY} BW_BUILT_IN_KEY_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BW_UPDATE_PUBLIC_KEY})
  if(BW_BUILT_IN_KEY_PEM STREQUAL BW_DEV_KEY_PEM AND NOT BW_TRUST_DEV_KEY)
    message(FATAL_ERROR "BW_UPDATE_PUBLIC_KEY is the development key: only a build with BW_TRUST_DEV_KEY=ON may trust it")
  endif()
elseif(BW_TRUST_DEV_KEY)
  set(BW_BUILT_IN_KEY_PEM "${BW_DEV_KEY_PEM}")
endif()
if(BW_BUILT_IN_KEY_PEM STREQUAL "")
  set(BW_TAKES_UPDATES 0)
  message(STATUS "Update key: none (this build takes no updates)")
elseif(BW_BUILT_IN_KEY_PEM STREQUAL BW_DEV_KEY_PEM)
  set(BW_TAKES_UPDATES 1)
  message(STATUS "Update key: the development key (a test or demo build)")
else()
  set(BW_TAKES_UPDATES 1)
  message(STATUS "Update key: ${BW_UPDATE_PUBLIC_KEY}")
endif()
