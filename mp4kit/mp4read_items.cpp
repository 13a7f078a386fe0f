// The metadata item list of a file read into a flat list of items, each with its data entries.

#include "mp4kit/mp4read_items.h"

#include "mp4kit/mp4alloc.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4exception.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_enum.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mp4kit::impl {

namespace {

// A count of 0 still asks for one element, because calloc may answer an empty request with null
// and that would be taken here for a failure. The callers rely on the zero fill: a field they
// never set stays null or 0, so a list abandoned half way holds no stray pointers.
void* zeroed(size_t count, size_t size)
{
    void* p = calloc(count ? count : 1, size);
    if (!p)
        throw new PlatformException("malloc failed", errno);
    return p;
}

// Copies at most 4 bytes into 5 zeroed ones, so a full four-character type still ends in NUL:
// "data" fills bytes 0 to 3 and byte 4 stays 0.
char* copyType(const char* type)
{
    char* p = static_cast<char*>(zeroed(5, 1));
    memcpy(p, type, strnlen(type, 4));
    return p;
}

// The bytes of a property as a NUL-terminated string.
char* copyBytesAsString(MP4BytesProperty* p)
{
    uint32_t size = p->GetValueSize();
    // The size is widened before 1 is added: in 32 bits, 4294967295 + 1 would wrap to 0.
    char* s = static_cast<char*>(MP4Malloc(size_t(size) + 1));
    if (size)
        memcpy(s, p->PeekValue(), size);
    s[size] = '\0';
    return s;
}

// The exact type test is what makes the callers' static_cast valid. A missing property and one of
// another type both give null.
MP4Property* findOwn(MP4Atom* atom, const char* path, MP4PropertyType type)
{
    MP4Property* p = nullptr;
    if (!atom->FindProperty(path, &p) || !p || p->GetType() != type)
        return nullptr;
    return p;
}

// A missing or non-integer property gives 0, which the caller cannot tell from a stored 0.
uint64_t integerOf(MP4Atom* atom, const char* path)
{
    MP4Property* p = nullptr;
    if (!atom->FindProperty(path, &p) || !p || p->GetType() > Integer6432Property)
        return 0;
    return static_cast<MP4IntegerProperty*>(p)->GetValue();
}

void fillItem(MP4ItmfItem& item, MP4Atom* pItemAtom)
{
    // Borrowed from the file's atom tree, so it is usable only while that atom exists.
    item.handle = pItemAtom;
    item.code = copyType(pItemAtom->GetType());

    if (ATOMID(pItemAtom->GetType()) == ATOMID("----")) {
        MP4Atom* pMean = pItemAtom->FindAtom("----.mean");
        // Without a mean the item ends here, with no name and an empty data list, even when it has
        // data children.
        if (!pMean)
            return;
        if (auto* p = findOwn(pMean, "mean.value", BytesProperty))
            item.mean = copyBytesAsString(static_cast<MP4BytesProperty*>(p));
        if (MP4Atom* pName = pItemAtom->FindAtom("----.name"))
            if (auto* p = findOwn(pName, "name.value", BytesProperty))
                item.name = copyBytesAsString(static_cast<MP4BytesProperty*>(p));
    }

    // Counting first lets the array be allocated once at its exact size: children mean, name,
    // data, data give 2.
    uint32_t numData = 0;
    for (uint32_t i = 0; i < pItemAtom->GetNumberOfChildAtoms(); i++)
        if (ATOMID(pItemAtom->GetChildAtom(i)->GetType()) == ATOMID("data"))
            numData++;
    if (numData == 0)
        return;

    item.dataList.elements = static_cast<MP4ItmfData*>(zeroed(numData, sizeof(MP4ItmfData)));
    item.dataList.size = numData;
    uint32_t d = 0;
    for (uint32_t i = 0; i < pItemAtom->GetNumberOfChildAtoms(); i++) {
        MP4Atom* pData = pItemAtom->GetChildAtom(i);
        if (ATOMID(pData->GetType()) != ATOMID("data"))
            continue;
        // d cannot pass numData, since both loops apply the same test to the same children.
        MP4ItmfData& data = item.dataList.elements[d++];
        data.typeSetIdentifier = uint8_t(integerOf(pData, "data.typeSetIdentifier"));
        if (auto* p = findOwn(pData, "data.typeCode", BasicTypeProperty))
            data.typeCode = int32_t(static_cast<MP4BasicTypeProperty*>(p)->GetValue());
        data.locale = uint32_t(integerOf(pData, "data.locale"));
        if (auto* p = findOwn(pData, "data.metadata", BytesProperty))
            static_cast<MP4BytesProperty*>(p)->GetValue(&data.value, &data.valueSize);
    }
}

} // namespace

MP4ItmfItemList_s* MP4ItmfReadItemList(MP4File& file)
{
    // The deleter frees the partly filled list if a later step throws; release() hands it to the
    // caller on the normal paths.
    std::unique_ptr<MP4ItmfItemList_s, void (*)(MP4ItmfItemList_s*)> list(
        static_cast<MP4ItmfItemList_s*>(zeroed(1, sizeof(MP4ItmfItemList_s))), MP4ItmfItemListFree);

    MP4Atom* pRoot = file.GetRootAtom();
    MP4Atom* pIlst = pRoot ? pRoot->FindAtom("moov.udta.meta.ilst") : nullptr;
    if (!pIlst || pIlst->GetNumberOfChildAtoms() == 0)
        return list.release();

    uint32_t count = pIlst->GetNumberOfChildAtoms();
    list->elements = static_cast<MP4ItmfItem*>(zeroed(count, sizeof(MP4ItmfItem)));
    list->size = count;
    for (uint32_t i = 0; i < count; i++)
        fillItem(list->elements[i], pIlst->GetChildAtom(i));
    return list.release();
}

} // namespace mp4kit::impl
