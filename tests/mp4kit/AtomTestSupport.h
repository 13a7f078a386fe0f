#pragma once
// Helpers of the atom tests: building atoms as bytes, reading a tree from bytes and writing an
// atom back to bytes.

#include "mp4kit/atoms.h"
#include "mp4kit/mp4atom.h"
#include "mp4kit/mp4atom_props.h"
#include "Mp4kitTestSupport.h"

#include <algorithm>
#include <memory>
#include <string>

namespace mp4test {

inline void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

inline void put64(Bytes& b, uint64_t v)
{
    put32(b, uint32_t(v >> 32));
    put32(b, uint32_t(v));
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// An atom with a 32-bit header around the payload.
inline Bytes box(const std::string& type, const Bytes& payload = {})
{
    // Filled in place at its final size: growing it byte by byte draws false -Wstringop-overflow
    // and -Warray-bounds reports from GCC 12's optimiser in release builds.
    Bytes b(8 + payload.size());
    const uint32_t size = uint32_t(b.size());
    for (int i = 0; i < 4; i++) {
        b[size_t(i)] = uint8_t(size >> (24 - 8 * i));
        b[size_t(4 + i)] = uint8_t(type[size_t(i)]);
    }
    std::copy(payload.begin(), payload.end(), b.begin() + 8);
    return b;
}

// A full atom: version and flags, then the payload.
inline Bytes fullbox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload = {})
{
    Bytes vf;
    put32(vf, (uint32_t(version) << 24) | (flags & 0xFFFFFF));
    return box(type, vf + payload);
}

// A file in memory whose atom tree has been read.
struct ReadTree {
    Fixture fx;
    std::unique_ptr<mp4kit::impl::MP4RootAtom> root;

    explicit ReadTree(Bytes data) : fx(std::move(data), 1)
    {
        root.reset(mp4kit::impl::MP4ReadRootAtom(fx.file));
    }

    mp4kit::impl::MP4Atom* find(const char* path) { return root->FindAtom(path); }

    template <typename T = mp4kit::impl::MP4Property>
    T* property(const char* path)
    {
        mp4kit::impl::MP4Property* p = nullptr;
        uint32_t index = 0;
        if (!root->FindProperty(path, &p, &index))
            return nullptr;
        return static_cast<T*>(p);
    }

    uint64_t integer(const char* path)
    {
        auto* p = property<mp4kit::impl::MP4IntegerProperty>(path);
        return p ? p->GetValue() : ~uint64_t(0);
    }
};

// Reads data as a tree and returns the message of the exception the read throws ("" if none).
inline std::string readError(const Bytes& data)
{
    Fixture fx(data, 1);
    return thrownMessage([&] { delete mp4kit::impl::MP4ReadRootAtom(fx.file); });
}

// Writes an atom through the file it belongs to, at the end of that file, and returns the
// bytes it wrote.
inline Bytes writeAtEnd(mp4kit::impl::MP4Atom& atom, Fixture& fx)
{
    uint64_t start = fx.stream.data.size();
    fx.file.SetPosition(start);
    atom.Write();
    return Bytes(fx.stream.data.begin() + int64_t(start), fx.stream.data.end());
}

// A new atom of type made by the factory under parent (which may be null), generated and
// written; returns the written bytes.
struct Generated {
    Fixture fx;
    std::unique_ptr<mp4kit::impl::MP4Atom> parent;
    mp4kit::impl::MP4Atom* atom = nullptr;

    Generated(const char* type, const char* parentType = nullptr)
    {
        using mp4kit::impl::MP4Atom;
        if (parentType)
            parent.reset(MP4Atom::CreateAtom(fx.file, nullptr, parentType));
        atom = MP4Atom::CreateAtom(fx.file, parent.get(), type);
        if (parent) {
            atom->SetParentAtom(parent.get());
            parent->AddChildAtom(atom);
        } else {
            owned.reset(atom);
        }
        atom->Generate();
    }

    Bytes write() { return writeAtEnd(*atom, fx); }

private:
    std::unique_ptr<mp4kit::impl::MP4Atom> owned;
};

} // namespace mp4test
