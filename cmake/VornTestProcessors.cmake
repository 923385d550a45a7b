# How many of CTest's slots a test takes. scripts/test gives CTest twice as many slots as cores,
# since most tests mostly wait; a test that starts a browser, a WebKit window or an agent program
# keeps a core or two busy for its whole run, so it takes four slots: at most half as many of them
# run at once as there are cores, on two cores or on thirty-two.
set(vorn_browser_test_processors 4)
