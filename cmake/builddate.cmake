# Writes the build date into OUTPUT before every build. The file is rewritten only when the date
# changed, so an unchanged day rebuilds nothing. The day is UTC; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP date "%Y-%m-%d" UTC)
set(content "#include \"shared/version.h\"\n\nQString Version::GetBuildDate()\n{\n    return QStringLiteral(\"${date}\");\n}\n")
include(${CMAKE_CURRENT_LIST_DIR}/writeifchanged.cmake)
orvelle_write_if_changed("${OUTPUT}" "${content}")
