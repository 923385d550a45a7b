# How many of CTest's slots a test takes. scripts/test gives CTest twice as many slots as cores,
# since most tests mostly wait; a test that starts a browser, a WebKit window or an agent program
# keeps about a core busy for its whole run, so it takes two slots: at most as many of them run at
# once as there are cores, on two cores or on thirty-two. (Four slots each ran the walks one at a
# time on two cores, which alone would take most of CI's hour.)
set(vorn_browser_test_processors 2)
