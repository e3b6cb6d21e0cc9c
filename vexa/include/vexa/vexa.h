// The object-file library: everything a program or another part of the
// library needs of its core.
#pragma once

#include <vexa/demangle.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/types.h>
