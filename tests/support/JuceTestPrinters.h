#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// Lets GoogleTest print JUCE string arrays readably in failure messages.
namespace juce
{
inline void PrintTo (const StringArray& strings, std::ostream* os)
{
    *os << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce
