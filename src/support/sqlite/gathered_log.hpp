#pragma once
// The name of a file system layer for SQLite that writes a connection's
// write-ahead log in large pieces instead of two calls per page (see
// gathered_log.cpp); everything else is the default layer's. Registered on
// first use; nullptr (the default layer) when registration fails.

namespace kmp::sqlite {

const char* gathered_log_vfs();

}  // namespace kmp::sqlite
