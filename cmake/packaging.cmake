# What an installed launcher is made of, and the packages CPack builds from it.
install(TARGETS emberhollow RUNTIME DESTINATION bin)
install(FILES ${EMBERHOLLOW_ASSETS} DESTINATION bin/assets)
install(TARGETS emberhollow-publish RUNTIME DESTINATION bin)
