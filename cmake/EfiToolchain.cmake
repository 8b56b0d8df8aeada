# Cross toolchain for the firmware image: clang targeting x86-64 UEFI (the
# Microsoft x64 ABI and COFF objects), llvm-ar for archives and lld-link for
# the PE32+ image. Nothing from the host's C or C++ libraries is used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(GOP_EFI_CLANG NAMES clang clang-14 REQUIRED)
find_program(GOP_EFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(GOP_EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(GOP_EFI_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(GOP_EFI_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
find_program(GOP_EFI_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

set(CMAKE_C_COMPILER ${GOP_EFI_CLANG})
set(CMAKE_CXX_COMPILER ${GOP_EFI_CLANGXX})
set(CMAKE_AR ${GOP_EFI_AR})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The Generic platform gives clang no dependency-file flags, so without these
# an edited header would not rebuild the objects that include it.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

# No red zone (firmware interrupt handlers run on the same stack), no stack
# probes (no runtime provides __chkstk), short wchar_t as UEFI's CHAR16.
set(_gop_efi_flags "--target=x86_64-unknown-windows -ffreestanding -nostdlib -nostdinc++ -fno-stack-protector -mno-red-zone -mno-stack-arg-probe \
-fshort-wchar -fno-builtin-printf -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${_gop_efi_flags}")
# Option ROMs are small: the image is built for size first (-Oz keeps clang
# from unrolling and vectorising loops, about half the code of -Os here).
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Oz -DNDEBUG")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Oz -DNDEBUG")
set(CMAKE_CXX_FLAGS_INIT "${_gop_efi_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")

# The image is linked by lld-link directly, so no host start files or libraries
# can slip in.
set(CMAKE_C_LINK_EXECUTABLE "${GOP_EFI_LLD_LINK} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "${GOP_EFI_LLD_LINK} <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
