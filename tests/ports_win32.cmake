# Port layer on Windows, run under wine: the port-name rule, the TCP kinds over loopback sockets, and the
# serial kind against dspsim behind the wine COM port that DSPCAL_WINE_COM names (those cases skip without
# one; they share that port, so they run alone).
dspcal_test(port_name_test dspcal_ports)
dspcal_test(port_tcp_win32_test dspcal_ports)
dspcal_test(port_serial_win32_test SERIAL dspcal_ports dspcal_protocol)
