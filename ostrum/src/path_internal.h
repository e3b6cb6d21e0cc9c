// Pieces of path.cc that the unit tests reach directly.
#pragma once

namespace ostrum_internal {

// The relocation of target_dir given the running program's location (a file
// name with its directory); resolve_links selects ostrum_real_path over a
// plain copy of the location.
char *relocate_from_location(const char *location, const char *bin_dir, const char *target_dir,
                             int resolve_links);

}  // namespace ostrum_internal
