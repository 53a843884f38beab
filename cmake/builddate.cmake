# Writes the build date into OUTPUT before every build. The file is rewritten only when the date
# changed, so an unchanged day rebuilds nothing. The day is UTC; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(content "#include \"shared/version.h\"\n\nQString Version::GetBuildDate()\n{\n    return QStringLiteral(\"${date}\");\n}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
