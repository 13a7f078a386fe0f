/*
 * Widens every argument before taking buffer pointers, since moving a short string would leave its
 * pointer dangling.
 */
#include "driver/WideArguments.h"

#include "platform/Files.h"

WideArguments::WideArguments(int argc, char** argv)
{
    m_words.reserve(size_t(argc));
    for (int i = 0; i < argc; ++i)
        m_words.push_back(platform::widePath(argv[i]));
    for (auto& word : m_words)
        m_pointers.push_back(word.data());
    m_pointers.push_back(nullptr);
}
