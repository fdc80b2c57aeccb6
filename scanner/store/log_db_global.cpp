// The process-wide scan log database. Kept in its own file so that only programs that use
// it open log.s3 beside their executable.
#include "store/log_sqlite.h"

CLogSQLite logdb;
