#pragma once
// Metadata item lists as the library hands them out. Every part is allocated with malloc by
// whoever builds the list and released with MP4ItmfItemListFree.

#include <cstdint>

struct MP4ItmfData {
    uint8_t typeSetIdentifier;
    int32_t typeCode; // a kBasicTypeTable value
    uint32_t locale;
    uint8_t* value;
    uint32_t valueSize;
};

struct MP4ItmfDataList {
    MP4ItmfData* elements;
    uint32_t size;
};

struct MP4ItmfItem {
    void* handle;
    char* code; // the item's type
    char* mean; // or null
    char* name; // or null
    MP4ItmfDataList dataList;
};

struct MP4ItmfItemList_s {
    MP4ItmfItem* elements;
    uint32_t size;
};

// Releases the item's strings and data and zeroes the whole item; the item itself stays.
void MP4ItmfItemClear(MP4ItmfItem* item);
// Releases the list and everything in it; null is ignored.
void MP4ItmfItemListFree(MP4ItmfItemList_s* list);
