// Where a file reached through a link is served: the walk records each link it follows (the
// target's real path and the path the link gives it), and findings, recorded under the real
// path, are shown with the served path beside them.
#pragma once

#include <string>

// Thread-safe. The first served path recorded for a real path stays.
void RecordServedPath(const std::string& realPath, const std::string& servedPath);
// The path a file is served by when it lies at or below a followed link's target (the nearest
// one); empty otherwise.
std::string ServedPathOf(const std::string& realPath);
void ClearServedPaths();
