# Writes OUTPUT, a C++ source that holds every FOLDER/NNNN_name.sql as a schema migration (version
# NNNN, name "name"), by ascending version. Run at build time, whenever one of the files changes.
cmake_minimum_required(VERSION 3.25)
file(GLOB files ${FOLDER}/*.sql)
list(SORT files)
set(entries "")
set(seen "")
foreach(file ${files})
  get_filename_component(base ${file} NAME)
  if(NOT base MATCHES "^([0-9]+)_([A-Za-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "${base}: a schema migration's file is named NNNN_name.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  set(name ${CMAKE_MATCH_2})
  if(version IN_LIST seen)
    message(FATAL_ERROR "${base}: another migration has version ${version}")
  endif()
  list(APPEND seen ${version})
  file(READ ${file} sql)
  if(sql MATCHES "\\)migration\"")
    message(FATAL_ERROR "${base}: the text )migration\" ends the raw string that holds it")
  endif()
  string(APPEND entries "    {${version}, \"${name}\", R\"migration(${sql})migration\"},\n")
endforeach()
file(WRITE ${OUTPUT}.new
"// Generated at build time from src/postgres/migrations by cmake/EmbedMigrations.cmake.
#include \"postgres/SchemaMigrations.h\"

namespace corvith::SchemaMigrations {
namespace {

constexpr SchemaMigration kMigrations[] = {
${entries}};

}  // namespace

std::span<const SchemaMigration> Embedded() { return kMigrations; }

}  // namespace corvith::SchemaMigrations
")
# Only a changed text touches the source, so that an unchanged one does not rebuild.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
