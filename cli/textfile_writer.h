// A file replaced whole: the text goes to a temporary file in the same folder,
// which is flushed to the disk and then renamed over the target, so that a
// reader (node_exporter's textfile collector) sees the old or the new page,
// never a part of one.
#pragma once
#include <string>

namespace sorvel {

// False with a reason when the file could not be replaced; the target is then
// unchanged and no temporary file is left behind. The new file gets mode.
// Whether replace_file could put a file at path: false with the reason when
// path names something that is not a regular file or its folder cannot take
// a new file. Checked before work whose result is to be written there.
bool can_replace_file(const std::string &path, std::string &error);
bool replace_file(const std::string &path, const std::string &text, std::string &error,
                  unsigned mode = 0644);

} // namespace sorvel
