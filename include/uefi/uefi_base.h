// UEFI base types, status codes, GUIDs and list helpers, written from the
// UEFI standard. Freestanding: only <stdint.h>/<stddef.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every firmware-facing function uses the Microsoft x64 calling convention,
// in the host build too, so that the simulator exercises the real convention.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#error "the driver targets x86-64 UEFI"
#endif

typedef uint8_t BOOLEAN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int64_t INTN;
typedef uint64_t UINTN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const

// Layout checks: every structure the driver and the firmware exchange has
// the offsets and sizes the UEFI standard gives for x64, so a definition that
// drifts from the standard fails the build of both sides alike.
#define UEFI_LAYOUT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " has size " #size)
#define UEFI_LAYOUT_AT(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " is at offset " #offset)
// For a field followed by padding, where a wider field would move nothing.
#define UEFI_LAYOUT_WIDTH(type, field, size) \
  static_assert(sizeof(((type*)nullptr)->field) == (size), #type "." #field " has size " #size)

static_assert(sizeof(VOID*) == 8 && sizeof(UINTN) == 8, "x64: pointers and UINTN are 8 bytes");
static_assert(sizeof(BOOLEAN) == 1 && sizeof(CHAR16) == 2, "BOOLEAN is 1 byte, CHAR16 2 bytes");

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
UEFI_LAYOUT_SIZE(EFI_GUID, 16);
UEFI_LAYOUT_AT(EFI_GUID, Data2, 4);
UEFI_LAYOUT_AT(EFI_GUID, Data3, 6);
UEFI_LAYOUT_AT(EFI_GUID, Data4, 8);

// Status codes. Errors have the top bit set; warnings do not.
#define EFI_MAX_BIT 0x8000000000000000ULL
#define EFIERR(a) (EFI_MAX_BIT | (EFI_STATUS)(a))
#define EFI_ERROR(s) (((INTN)(EFI_STATUS)(s)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR EFIERR(1)
#define EFI_INVALID_PARAMETER EFIERR(2)
#define EFI_UNSUPPORTED EFIERR(3)
#define EFI_BAD_BUFFER_SIZE EFIERR(4)
#define EFI_BUFFER_TOO_SMALL EFIERR(5)
#define EFI_NOT_READY EFIERR(6)
#define EFI_DEVICE_ERROR EFIERR(7)
#define EFI_WRITE_PROTECTED EFIERR(8)
#define EFI_OUT_OF_RESOURCES EFIERR(9)
#define EFI_VOLUME_CORRUPTED EFIERR(10)
#define EFI_VOLUME_FULL EFIERR(11)
#define EFI_NO_MEDIA EFIERR(12)
#define EFI_MEDIA_CHANGED EFIERR(13)
#define EFI_NOT_FOUND EFIERR(14)
#define EFI_ACCESS_DENIED EFIERR(15)
#define EFI_NO_RESPONSE EFIERR(16)
#define EFI_NO_MAPPING EFIERR(17)
#define EFI_TIMEOUT EFIERR(18)
#define EFI_NOT_STARTED EFIERR(19)
#define EFI_ALREADY_STARTED EFIERR(20)
#define EFI_ABORTED EFIERR(21)
#define EFI_ICMP_ERROR EFIERR(22)
#define EFI_TFTP_ERROR EFIERR(23)
#define EFI_PROTOCOL_ERROR EFIERR(24)
#define EFI_INCOMPATIBLE_VERSION EFIERR(25)
#define EFI_SECURITY_VIOLATION EFIERR(26)
#define EFI_CRC_ERROR EFIERR(27)
#define EFI_END_OF_MEDIA EFIERR(28)
#define EFI_END_OF_FILE EFIERR(31)
#define EFI_INVALID_LANGUAGE EFIERR(32)
#define EFI_COMPROMISED_DATA EFIERR(33)

#define EFI_WARN_UNKNOWN_GLYPH ((EFI_STATUS)1)
#define EFI_WARN_DELETE_FAILURE ((EFI_STATUS)2)
#define EFI_WARN_WRITE_FAILURE ((EFI_STATUS)3)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)
#define EFI_WARN_STALE_DATA ((EFI_STATUS)5)

// Task priority levels.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
UEFI_LAYOUT_SIZE(EFI_TABLE_HEADER, 24);
UEFI_LAYOUT_AT(EFI_TABLE_HEADER, Revision, 8);
UEFI_LAYOUT_AT(EFI_TABLE_HEADER, HeaderSize, 12);
UEFI_LAYOUT_AT(EFI_TABLE_HEADER, CRC32, 16);
UEFI_LAYOUT_AT(EFI_TABLE_HEADER, Reserved, 20);

// Doubly linked list with a sentinel head.
typedef struct LIST_ENTRY {
  struct LIST_ENTRY* ForwardLink;
  struct LIST_ENTRY* BackLink;
} LIST_ENTRY;

static inline void InitializeListHead(LIST_ENTRY* head) {
  head->ForwardLink = head;
  head->BackLink = head;
}
static inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) {
  return head->ForwardLink == head ? TRUE : FALSE;
}
static inline BOOLEAN IsNull(const LIST_ENTRY* head, const LIST_ENTRY* node) {
  return head == node ? TRUE : FALSE;
}
static inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->ForwardLink = head;
  entry->BackLink = head->BackLink;
  head->BackLink->ForwardLink = entry;
  head->BackLink = entry;
}
static inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  entry->ForwardLink = head->ForwardLink;
  entry->BackLink = head;
  head->ForwardLink->BackLink = entry;
  head->ForwardLink = entry;
}
static inline LIST_ENTRY* RemoveEntryList(LIST_ENTRY* entry) {
  LIST_ENTRY* next = entry->ForwardLink;
  entry->BackLink->ForwardLink = entry->ForwardLink;
  entry->ForwardLink->BackLink = entry->BackLink;
  entry->ForwardLink = entry;
  entry->BackLink = entry;
  return next;
}
static inline LIST_ENTRY* GetFirstNode(const LIST_ENTRY* head) { return head->ForwardLink; }
static inline LIST_ENTRY* GetNextNode(const LIST_ENTRY* head, const LIST_ENTRY* node) {
  (void)head;
  return node->ForwardLink;
}
