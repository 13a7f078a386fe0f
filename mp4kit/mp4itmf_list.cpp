/*
 * Releases item lists from the inside out: each item's strings and data values go before the
 * arrays that hold them, and the list structure goes last.
 */
#include "mp4kit/mp4itmf_list.h"

#include <cstdlib>
#include <cstring>

void MP4ItmfItemClear(MP4ItmfItem* item)
{
    free(item->code);
    free(item->mean);
    free(item->name);
    if (item->dataList.elements) {
        for (uint32_t i = 0; i < item->dataList.size; i++) {
            MP4ItmfData& data = item->dataList.elements[i];
            free(data.value);
            memset(&data, 0, sizeof data);
        }
        free(item->dataList.elements);
    }
    // Null pointers and a zero size make a second clear of the same item do nothing.
    memset(item, 0, sizeof *item);
}

void MP4ItmfItemListFree(MP4ItmfItemList_s* list)
{
    if (!list)
        return;
    if (list->elements) {
        for (uint32_t i = 0; i < list->size; i++)
            MP4ItmfItemClear(&list->elements[i]);
        free(list->elements);
    }
    free(list);
}
