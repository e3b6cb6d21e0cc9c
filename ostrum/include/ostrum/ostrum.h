// The whole utility library.
#pragma once

#include <ostrum/alloc.h>
#include <ostrum/arena.h>
#include <ostrum/argv.h>
#include <ostrum/chars.h>
#include <ostrum/demangle.h>
#include <ostrum/dwarf-names.h>
#include <ostrum/files.h>
#include <ostrum/getopt.h>
#include <ostrum/hash.h>
#include <ostrum/host.h>
#include <ostrum/objstack.h>
#include <ostrum/path.h>
#include <ostrum/text.h>
