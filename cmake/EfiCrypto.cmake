# The verifier's crypto backend in the firmware image.
set(GOP_EFI_CRYPTO_BACKEND ${CMAKE_SOURCE_DIR}/config_table/crypto_unavailable.cpp)
set(GOP_EFI_CRYPTO_LIBS)
