# cmake -DDOCS=<docs dir> -DOUT=<file.cpp> -P embed_docs.cmake
# Writes the pages under docs/resources and docs/data-sources into one C++ source, as the table
# provider/docs_pages.h declares: the plug-in takes its schema descriptions from them
# (provider/descriptions.cpp), so that the pages and the schema say the same.
file(GLOB pages RELATIVE ${DOCS} ${DOCS}/index.md ${DOCS}/resources/*.md ${DOCS}/data-sources/*.md)
list(SORT pages)
set(text "// Generated from docs/ by cmake/embed_docs.cmake at build time: edit the pages instead.\n")
string(APPEND text "#include \"provider/docs_pages.h\"\n\nnamespace vantora::provider {\n\n")
string(APPEND text "const std::vector<DocsPage>& docsPages() {\n  static const std::vector<DocsPage> pages = {\n")
foreach(page ${pages})
  file(READ ${DOCS}/${page} body)
  string(FIND "${body}" ")vantora_page\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${page} holds the delimiter )vantora_page\"")
  endif()
  string(APPEND text "      {\"${page}\", R\"vantora_page(${body})vantora_page\"},\n")
endforeach()
string(APPEND text "  };\n  return pages;\n}\n\n}  // namespace vantora::provider\n")
# Rewritten only when it changed, so that an unchanged page rebuilds nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
