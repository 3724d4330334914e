// The floor for `kvdbf dump`: a plain C reader of a DBF file that prints
// the same lines (record number, deleted flag, each field as stored, text
// escaped) with stdio and nothing else: no index, no locks, no checks.
// Knows the field types of the benchmark's tables (C, N, F, D, L) and
// prints others as their raw bytes.
#pragma once

#include <cstddef>
#include <cstdio>

// Returns the bytes written to `saida`, or 0 when the file cannot be read.
std::size_t DumpC(const char* arquivo, std::FILE* saida);
