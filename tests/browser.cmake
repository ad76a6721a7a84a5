# The server browser: HTTP against scripted servers on 127.0.0.1, the document
# readers, the browser and the menus in-process with local servers.
tarnwick_test(test_http SOURCES test_http.cpp LIBS tarnwick_net)
# Under a private Xvfb, with the local server in-process.
tarnwick_test(test_browser SOURCES test_browser.cpp LIBS tarnwick_client tarnwick_server lodepng::lodepng)
tarnwick_test(test_menus SOURCES test_menus.cpp LIBS tarnwick_client)
