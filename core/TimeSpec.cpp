/*
 * Turns a written time into a frame count by trying a few fixed forms in turn. Each form function
 * runs a fresh Scanner over the text and counts the items it converts; the count must be exact, so
 * leftover text shows up as one item too many. parseTimeSpec tries the frame form first, on the
 * signed text, then takes off a minus sign and tries the time forms until one answers something
 * other than No. Overflow is such an answer, and it makes the whole parse fail.
 */
#include "core/TimeSpec.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cwchar>
#include <initializer_list>

namespace {

// Matches conversions the way the C runtime's scanf does: numbers skip leading blanks, literal
// characters must match exactly, and scanning stops at the first field that does not convert.
// A number that converts but does not fit its field sets m_overflow, which rejects the whole
// specification instead of letting another form pick up a truncated value.
class Scanner {
public:
    explicit Scanner(const wchar_t* s) : m_p(s) {}

    bool overflow() const { return m_overflow; }

    bool int64(long long* v)
    {
        wchar_t* end;
        errno = 0;
        long long x = std::wcstoll(m_p, &end, 10);
        if (end == m_p)
            return false;
        // On ERANGE wcstoll returns the nearest limit, which is not the number written, so the
        // flag marks it while the scan goes on.
        if (errno == ERANGE)
            m_overflow = true;
        m_p = end;
        *v = x;
        return true;
    }

    bool int32(int* v)
    {
        long long x;
        if (!int64(&x))
            return false;
        // The narrowed value stored next is not used in this case: the forms test overflow()
        // before they compute with it.
        if (x < INT_MIN || x > INT_MAX)
            m_overflow = true;
        *v = int(x);
        return true;
    }

    bool real(double* v)
    {
        wchar_t* end;
        errno = 0;
        double x = std::wcstod(m_p, &end);
        if (end == m_p)
            return false;
        // ERANGE can also report underflow, where the result is close to zero and usable. Only a
        // huge result counts as overflow.
        if (errno == ERANGE && std::fabs(x) > 1.0)
            m_overflow = true;
        m_p = end;
        *v = x;
        return true;
    }

    bool ch(wchar_t* c)
    {
        if (*m_p == L'\0')
            return false;
        *c = *m_p++;
        return true;
    }

    bool literal(wchar_t c)
    {
        if (*m_p != c)
            return false;
        ++m_p;
        return true;
    }

private:
    const wchar_t* m_p;
    bool m_overflow = false;
};

// Overflow means that the text has the shape of the form but holds a number too large for its
// field.
enum class Match { No, Yes, Overflow };

// 44100s converts exactly two items. A plain 44100 stops at one and 44100sx reaches three through
// c2, so both are No. The sign belongs to the number here: -100s gives -100.
Match samplesForm(const wchar_t* s, long long* n)
{
    Scanner sc(s);
    wchar_t c1 = 0, c2;
    int items = 0;
    if (sc.int64(n) && ++items && sc.ch(&c1) && ++items && sc.ch(&c2))
        ++items;
    if (items == 2 && c1 == L's')
        return sc.overflow() ? Match::Overflow : Match::Yes;
    return Match::No;
}

// Needs four items, the last of them f. A CD second has 75 frames, so 0:2:15f gives 2 + 15/75 =
// 2.2 seconds.
Match cdFramesForm(const wchar_t* s, double* t)
{
    Scanner sc(s);
    int m, sec, f;
    wchar_t c1 = 0, c2;
    int items = 0;
    if (sc.int32(&m) && ++items && sc.literal(L':') && sc.int32(&sec) && ++items &&
        sc.literal(L':') && sc.int32(&f) && ++items && sc.ch(&c1) && ++items && sc.ch(&c2))
        ++items;
    if (items != 4 || c1 != L'f')
        return Match::No;
    if (sc.overflow())
        return Match::Overflow;
    *t = double(m) * 60.0 + double(sec) + double(f) * 0.013333333333333334;
    return Match::Yes;
}

// 1:00:00.5 gives (1 * 60 + 0) * 60 + 0.5 = 3600.5 seconds. 1:30 stops at two items and is left to
// msForm.
Match hmsForm(const wchar_t* s, double* t)
{
    Scanner sc(s);
    int h, m;
    double sec;
    wchar_t c;
    int items = 0;
    if (sc.int32(&h) && ++items && sc.literal(L':') && sc.int32(&m) && ++items &&
        sc.literal(L':') && sc.real(&sec) && ++items && sc.ch(&c))
        ++items;
    if (items != 3)
        return Match::No;
    if (sc.overflow())
        return Match::Overflow;
    *t = (double(h) * 60.0 + double(m)) * 60.0 + sec;
    return Match::Yes;
}

// 1:30 gives 90 seconds. In 1:00:00.5 the second colon is read as a third item, so the answer is
// No.
Match msForm(const wchar_t* s, double* t)
{
    Scanner sc(s);
    int m;
    double sec;
    wchar_t c;
    int items = 0;
    if (sc.int32(&m) && ++items && sc.literal(L':') && sc.real(&sec) && ++items && sc.ch(&c))
        ++items;
    if (items != 2)
        return Match::No;
    if (sc.overflow())
        return Match::Overflow;
    *t = double(m) * 60.0 + sec;
    return Match::Yes;
}

// wcstod also accepts words such as inf and nan, so the result may not be finite; parseTimeSpec
// rejects those.
Match secondsForm(const wchar_t* s, double* t)
{
    Scanner sc(s);
    double sec;
    wchar_t c;
    int items = 0;
    if (sc.real(&sec) && ++items && sc.ch(&c))
        ++items;
    if (items != 1)
        return Match::No;
    if (sc.overflow())
        return Match::Overflow;
    *t = sec;
    return Match::Yes;
}

} // namespace

namespace util {

bool parseTimeSpec(const wchar_t* spec, int64_t* frames, double sampleRate)
{
    if (!spec || !*spec)
        return false;

    // A frame count is taken as it stands, without sampleRate or rounding.
    long long n;
    switch (samplesForm(spec, &n)) {
    case Match::Yes:
        *frames = n;
        return true;
    case Match::Overflow:
        return false;
    case Match::No:
        break;
    }

    // The sign is removed first so that it covers the whole time: -1:30 is -90 seconds, while a
    // minus left on the minutes would give -60 + 30 = -30.
    bool negative = false;
    if (*spec == L'-') {
        negative = true;
        ++spec;
    }
    double t = 0;
    Match m = Match::No;
    using Form = Match (*)(const wchar_t*, double*);
    for (Form form : {cdFramesForm, hmsForm, msForm, secondsForm}) {
        m = form(spec, &t);
        if (m != Match::No)
            break;
    }
    if (m != Match::Yes)
        return false;

    // NaN, infinities and times beyond the 64-bit frame range have no frame count; converting
    // them to an integer would be undefined.
    double x = t * sampleRate + 0.5;
    // 2^63 is the first double above the int64_t range. Excluding -2^63 as well keeps the negation
    // below from overflowing.
    if (!std::isfinite(x) || x >= 9223372036854775808.0 || x <= -9223372036854775808.0)
        return false;
    // With 0.5 added, truncation rounds to the nearest frame: 0.00002 s at 44100 Hz is 0.882, then
    // 1.382, so 1. Negating afterwards makes -0.00002 s give -1.
    int64_t v = int64_t(x);
    *frames = negative ? -v : v;
    return true;
}

} // namespace util
