# Layering of the source folders.
#
#   app ─▶ shell ─▶ features (editing slideshow capture favorites sharing windows)
#                      ─▶ core ─▶ {data, operations, lan, videoservice, convert, player, runtime}
#   cli ─▶ {operations, data, lan, videoservice, convert, player, runtime}
#   lan, videoservice ─▶ data (settings.ini, private files)
#   operations ─▶ portal (the screen-cast portal over QtDBus)
#
# Each target exposes only its own folder: "<folder>/X.h" resolves through an
# include root that holds nothing but a link to that one folder, so a target
# can only include what it links. The include check (a test) guards the
# direction for code that would slip through a transitive link.

function(vantelo_expose target folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
