// Opening CTF through the object-file library: from an open object file,
// from a file descriptor or from a path. A library of its own, so that
// programs that never read object files through it link libctf alone.
#pragma once

#include "libctf/ctf.h"

struct vexa;

ctf_archive_handle *ctf_vexaopen(vexa *vfile, int *errp);
ctf_archive_handle *ctf_vexaopen_with_section(vexa *vfile, const ctf_section_ref *ctfsect, int *errp);
ctf_archive_handle *ctf_open_fd(int fd, const char *path, const char *target, int *errp);
ctf_archive_handle *ctf_open_path(const char *path, int *errp);
ctf_archive_handle *ctf_open_path_target(const char *path, const char *target, int *errp);
