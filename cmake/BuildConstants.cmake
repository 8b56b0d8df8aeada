# Build constants of the driver. The defaults are placeholders that belong to
# no real vendor; a product build sets its own values through these options.
set(GOP_PCI_VENDOR_ID "0x7E57" CACHE STRING "PCI vendor ID of the display controller")
set(GOP_SUPPORTED_DEVICE_IDS
  "0x7E00,0x7E01,0x7E02,0x7E03,0x7E04,0x7E05,0x7E06,0x7E07,0x7E08,0x7E09,0x7E0A,0x7E0B,0x7E0C,0x7E0D,0x7E0E,0x7E0F,0x7E10,0x7E11,0x7E12,0x7E13,0x7E14,0x7E15,0x7E16,0x7E17,0x7E18,0x7E19,0x7E1A,0x7E1B,0x7E1C,0x7E1D,0x7E1E,0x7E1F,0x7E20,0x7E21,0x7E22,0x7E23"
  CACHE STRING "The 36 PCI device IDs the driver binds")
# Seven device-ID lists that choose the platform variant, searched in order;
# a later match overrides an earlier one.
set(GOP_VARIANT_LIST1 "0x7E00,0x7E01,0x7E02,0x7E03,0x7E04,0x7E05,0x7E06,0x7E07,0x7F00,0x7F01,0x7F02,0x7F03,0x7F04,0x7F05,0x7F06,0x7F07,0x7F08,0x7F09,0x7F0A,0x7F0B,0x7F0C,0x7F0D,0x7F0E,0x7F0F,0x7F10,0x7F11,0x7F12,0x7F13,0x7F14,0x7F15,0x7F16,0x7F17"
  CACHE STRING "Variant list 1 (32 IDs, variant 1)")
set(GOP_VARIANT_LIST2 "0x7E08,0x7E09,0x7E0A,0x7E0B,0x7E0C,0x7E0D,0x7E0E,0x7E0F,0x7F20,0x7F21,0x7F22,0x7F23,0x7F24,0x7F25,0x7F26,0x7F27,0x7F28,0x7F29"
  CACHE STRING "Variant list 2 (18 IDs, variant 2)")
set(GOP_VARIANT_LIST3 "0x7E16,0x7E17,0x7E18,0x7E19,0x7E1A,0x7E1B,0x7E1C,0x7E1D,0x7E1E,0x7E1F"
  CACHE STRING "Variant list 3 (10 IDs, variant 4)")
set(GOP_VARIANT_LIST4 "0x7E20,0x7E21" CACHE STRING "Variant list 4 (2 IDs, variant 5)")
set(GOP_VARIANT_LIST5 "0x7E10,0x7E11,0x7E12,0x7E13,0x7E14,0x7E15" CACHE STRING "Variant list 5 (6 IDs, variant 3)")
set(GOP_VARIANT_LIST6 "0x7E0E,0x7E0F" CACHE STRING "Variant list 6 (2 IDs, variant 4)")
set(GOP_VARIANT_LIST7 "0x7E22,0x7E23" CACHE STRING "Variant list 7 (2 IDs, variant 1)")
# SHA-384 digests (96 hex digits) of the three trusted container key blocks.
# Left empty, each is the digest of a development key in keys/dev/
# (test-only); the development values are kept outside the cache so that a
# new development key reaches existing build directories too.
set(_GOP_DEV_KEY_DIGEST1 "DC5B5C14C18CC65592C717495528419C29EEEBE30680698F93DFECB24D9CAD35F34B736A7E4D248A39D0AE4B2D3A8127")
set(_GOP_DEV_KEY_DIGEST2 "8FA8749848EF1F472C11CC8F7D432833C6BBB551E58EBA2D14A901F19E724B0B8AB4DE4A689940966B2A2C286646F182")
set(_GOP_DEV_KEY_DIGEST3 "0B0333292971081C9A9FFFAAD251A05F6F77F1843E4FD9045CB2CA91812FD7A6C9FA8236F94C43F397425E17E950219E")
set(GOP_TRUSTED_KEY_DIGEST1 "" CACHE STRING "Trusted key-block digest 1 (SHA-384, hex; empty: development key 1)")
set(GOP_TRUSTED_KEY_DIGEST2 "" CACHE STRING "Trusted key-block digest 2 (SHA-384, hex; empty: development key 2)")
set(GOP_TRUSTED_KEY_DIGEST3 "" CACHE STRING "Trusted key-block digest 3 (SHA-384, hex; empty: development key 3)")
foreach(n 1 2 3)
  if(GOP_TRUSTED_KEY_DIGEST${n} STREQUAL "")
    set(GOP_TRUSTED_KEY_DIGEST${n} "${_GOP_DEV_KEY_DIGEST${n}}")
  endif()
endforeach()
# DisplayPort source OUI written to a sink's DPCD (locally administered, no vendor's).
set(GOP_DP_SOURCE_OUI "0x06,0x5E,0xD0" CACHE STRING "DisplayPort source OUI (three bytes)")

function(_gop_check_list var count)
  string(REPLACE "," ";" _l "${${var}}")
  list(LENGTH _l _n)
  if(NOT _n EQUAL ${count})
    message(FATAL_ERROR "${var} must hold ${count} entries, it holds ${_n}")
  endif()
endfunction()
_gop_check_list(GOP_SUPPORTED_DEVICE_IDS 36)
_gop_check_list(GOP_VARIANT_LIST1 32)
_gop_check_list(GOP_VARIANT_LIST2 18)
_gop_check_list(GOP_VARIANT_LIST3 10)
_gop_check_list(GOP_VARIANT_LIST4 2)
_gop_check_list(GOP_VARIANT_LIST5 6)
_gop_check_list(GOP_VARIANT_LIST6 2)
_gop_check_list(GOP_VARIANT_LIST7 2)
_gop_check_list(GOP_DP_SOURCE_OUI 3)

function(_gop_hex_bytes var out)
  string(LENGTH "${${var}}" _len)
  if(NOT _len EQUAL 96 OR NOT "${${var}}" MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${var} must be 96 hex digits")
  endif()
  set(_bytes "")
  foreach(i RANGE 0 94 2)
    string(SUBSTRING "${${var}}" ${i} 2 _b)
    string(APPEND _bytes "0x${_b},")
  endforeach()
  set(${out} "${_bytes}" PARENT_SCOPE)
endfunction()
_gop_hex_bytes(GOP_TRUSTED_KEY_DIGEST1 GOP_KEY1_BYTES)
_gop_hex_bytes(GOP_TRUSTED_KEY_DIGEST2 GOP_KEY2_BYTES)
_gop_hex_bytes(GOP_TRUSTED_KEY_DIGEST3 GOP_KEY3_BYTES)

set(GOP_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_constants.h.in ${GOP_GENERATED_DIR}/build_constants.h @ONLY)
