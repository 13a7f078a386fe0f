// The sample description and the sample-size, sample-to-chunk and degradation-priority tables.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom_props.h"
#include "mp4kit/mp4file.h"
#include "mp4kit/mp4log.h"

namespace mp4kit::impl {

// --- stsd ----------------------------------------------------------------------------------------

MP4StsdAtom::MP4StsdAtom(MP4File& file) : MP4Atom(file, "stsd")
{
    AddVersionAndFlags();
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    // The count mirrors the number of child atoms, so ordinary setting is shut off, and Read
    // corrects it with ForceIntegerValue.
    pCount->SetReadOnly(true);
    AddProperty(pCount);

    static const char* const kEntries[] = {"mp4a", "enca", "mp4s", "mp4v", "encv", "rtp ", "ipcm",
                                           "lpcm", "alaw", "ulaw", "samr", "sawb", "s263", "avc1",
                                           "alac", "text", "tx3g", "ac-3", "fLaC"};
    for (const char* type : kEntries)
        ExpectChildAtom(type, false, false);
}

// The children are trusted over the stored count. If the file says 2 entries and one was read, a
// warning is logged and the count becomes 1, so later users of the count don't reach for a missing
// entry.
void MP4StsdAtom::Read()
{
    MP4Atom::Read();
    MP4IntegerProperty* pCount = static_cast<MP4IntegerProperty*>(m_pProperties[2]);
    if (pCount->GetValue() != m_pChildren.Size()) {
        log.warningf("%s: \"%s\": stsd inconsistency with number of entries", "Read", m_mp4File.GetFilename());
        ForceIntegerValue(pCount, m_pChildren.Size());
    }
}

// --- stsz ----------------------------------------------------------------------------------------

MP4StszAtom::MP4StszAtom(MP4File& file) : MP4Atom(file, "stsz")
{
    // Read and Write use fixed positions: version 0, flags 1, sampleSize 2, sampleCount 3, entries
    // 4. The table is also kept in m_entries, because both have to switch it on and off.
    AddVersionAndFlags();
    AddProperty(new MP4Integer32Property(*this, "sampleSize"));
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "sampleCount");
    AddProperty(pCount);
    m_entries = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(m_entries);
    m_entries->AddProperty(new MP4Integer32Property(*this, "entrySize"));
}

// Reads up to the sample count, then decides whether a table follows. A sampleSize of 512 with
// 1000 samples has none; a sampleSize of 0 with 1000 samples is followed by 4000 bytes of sizes.
// The switch must be set before the table is read.
void MP4StszAtom::Read()
{
    ReadProperties(0, 4);
    // With one size for every sample no per-sample sizes are stored.
    m_entries->SetImplicit(static_cast<MP4IntegerProperty*>(m_pProperties[2])->GetValue() != 0);
    ReadProperties(4);
    Skip();
}

void MP4StszAtom::Write()
{
    // Decided afresh at each write, since sampleSize may have changed after the atom was read or
    // created.
    m_entries->SetImplicit(static_cast<MP4IntegerProperty*>(m_pProperties[2])->GetValue() != 0);
    MP4Atom::Write();
}

// --- stsc ----------------------------------------------------------------------------------------

MP4StscAtom::MP4StscAtom(MP4File& file) : MP4Atom(file, "stsc")
{
    AddVersionAndFlags();
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(pTable);
    m_firstChunk = new MP4Integer32Property(*this, "firstChunk");
    pTable->AddProperty(m_firstChunk);
    m_samplesPerChunk = new MP4Integer32Property(*this, "samplesPerChunk");
    pTable->AddProperty(m_samplesPerChunk);
    pTable->AddProperty(new MP4Integer32Property(*this, "sampleDescriptionIndex"));
    m_firstSample = new MP4Integer32Property(*this, "firstSample");
    // This column is worked out in Read and isn't part of the stored row, which has three 32-bit
    // values. Implicit keeps it out of reading and writing.
    m_firstSample->SetImplicit(true);
    pTable->AddProperty(m_firstSample);
}

// The stored rows say how many samples each chunk holds but not which sample a run starts with.
// Read adds that as a running sum, so a sample can be located without adding up the earlier runs
// each time. The base Read has to come first, as it supplies the rows.
void MP4StscAtom::Read()
{
    MP4Atom::Read();

    // The first sample of every run of chunks, counted from 1 (unsigned 32-bit arithmetic).
    MP4IntegerProperty* firstChunk = m_firstChunk;
    MP4IntegerProperty* samplesPerChunk = m_samplesPerChunk;
    MP4IntegerProperty* firstSample = m_firstSample;
    uint32_t count = firstChunk->GetCount();
    if (count == 0)
        return;
    uint32_t sample = 1;
    for (uint32_t i = 0; i < count; i++) {
        ForceIntegerValue(firstSample, sample, i);
        // A run lasts until the next run's first chunk. With first chunks 1 and 3 and 10 samples
        // per chunk in the first run, the second run starts at sample 1 + (3 - 1) * 10 = 21. The
        // last run has no successor, so nothing is added after it.
        if (i + 1 < count)
            sample += uint32_t(firstChunk->GetValue(i + 1) - firstChunk->GetValue(i)) *
                  uint32_t(samplesPerChunk->GetValue(i));
    }
}

// --- stz2 ----------------------------------------------------------------------------------------

MP4Stz2Atom::MP4Stz2Atom(MP4File& file) : MP4Atom(file, "stz2")
{
    AddVersionAndFlags();
    AddReserved(*this, "reserved", 3);
    AddProperty(new MP4Integer8Property(*this, "fieldSize"));
    AddProperty(new MP4Integer32Property(*this, "sampleCount"));
}

// The table can't be built until fieldSize is known, so the first read stops just after it, at
// index 3. The count at index 4 is not read yet, but the table needs just the pointer to it.
void MP4Stz2Atom::Read()
{
    ReadProperties(0, 4);
    uint64_t fieldSize = static_cast<MP4IntegerProperty*>(m_pProperties[3])->GetValue();
    MP4IntegerProperty* pCount = static_cast<MP4IntegerProperty*>(m_pProperties[4]);

    // Four-bit sizes are packed two to a byte, so 5 samples take 3 bytes, and they need the
    // half-size table. Its column is still the 8-bit one added below; 16 selects the 16-bit
    // column.
    MP4TableProperty* pTable = fieldSize == 4 ? new MP4HalfSizeTableProperty(*this, "entries", pCount)
                                              : new MP4TableProperty(*this, "entries", pCount);
    AddProperty(pTable);
    if (fieldSize == 16)
        pTable->AddProperty(new MP4Integer16Property(*this, "entrySize"));
    else
        pTable->AddProperty(new MP4Integer8Property(*this, "entrySize"));

    // Starts at the count and not at the table, so the number of rows is known by the time the
    // table is read.
    ReadProperties(4);
    Skip();
}

// --- stdp ----------------------------------------------------------------------------------------

MP4StdpAtom::MP4StdpAtom(MP4File& file) : MP4Atom(file, "stdp")
{
    AddVersionAndFlags();
    MP4Integer32Property* pCount = new MP4Integer32Property(*this, "entryCount");
    // The format stores no count, yet the table needs one for its rows. The implicit property
    // fills that role without taking up bytes in the file.
    pCount->SetImplicit(true);
    AddProperty(pCount);
    MP4TableProperty* pTable = new MP4TableProperty(*this, "entries", pCount);
    AddProperty(pTable);
    pTable->AddProperty(new MP4Integer16Property(*this, "priority"));
}

void MP4StdpAtom::Read()
{
    // One 2-byte priority per sample after version and flags; no count is stored.
    RequirePayload(4, "entries");
    // Must come before the base Read, which takes the table's number of rows from this value. A
    // size of 24 gives (24 - 4) / 2 = 10 priorities; an odd byte at the end is dropped by the
    // division.
    ForceIntegerValue(m_pProperties[2], (m_size - 4) / 2);
    MP4Atom::Read();
}

} // namespace mp4kit::impl
