// The few spellings of the database's SQL that the kernel's catalog
// statements use and SQLite writes differently, rewritten before a request
// runs on SQLite: "TRIM (TRAILING FROM x)" becomes "RTRIM(x)" and a lone
// "IN ?" becomes "IN (?)". Text inside quotes is left alone.
#pragma once

#include <string>

namespace testgateway {

std::string toSqliteDialect(const std::string& text);

}  // namespace testgateway
