#include "Utils/CommandLine.h"

namespace Utils {

void splitCommandLine(char* line, EVector<EString>& words)
{
    const EString text(line);
    text.splitWords(words);
    // The byte after each word is what ended it (or the line's own NUL).
    for (const EString& w : words)
        line[w.data() - line + w.length()] = '\0';
}

} // namespace Utils
