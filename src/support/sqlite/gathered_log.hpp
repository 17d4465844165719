#pragma once
// The name of a file system layer for SQLite that writes a connection's
// write-ahead log in large pieces instead of two calls per page (see
// gathered_log.cpp); everything else, the database file's writes among them,
// is the default layer's. Under every failure (a rollback, a refused write, a
// full disk, a checkpoint that stops short) the files end as with the default
// layer: a failed write is reported by the call that makes it and never made
// later, a transaction that lost gathered frames cannot commit, nothing
// gathered outlives the write lock, and every unlock happens.
// Registered on first use, on top of whatever layer is the default then;
// nullptr (the default layer) when registration fails.

namespace kmp::sqlite {

const char* gathered_log_vfs();

}  // namespace kmp::sqlite
