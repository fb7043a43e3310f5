# The app bundle tree in the build folder: the main program and, beside it, the helpers it starts.
set(VARNEL_BUNDLE_CONTENTS ${CMAKE_BINARY_DIR}/Varnel.app/Contents)
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VARNEL_BUNDLE_CONTENTS}/MacOS ${VARNEL_BUNDLE_CONTENTS}/Helpers
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:varnel-desktop> ${VARNEL_BUNDLE_CONTENTS}/MacOS/
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:varnel-stt> $<TARGET_FILE:varnel-title>
          $<TARGET_FILE:varnel-clean> ${VARNEL_BUNDLE_CONTENTS}/Helpers/
  DEPENDS varnel-desktop varnel-stt varnel-title varnel-clean
  COMMENT "Assembling Varnel.app"
  VERBATIM)
