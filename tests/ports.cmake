# Port layer: the port-name rule, table and ring, serial kind over pseudo-terminals, TCP kinds over
# loopback, port system, waiting for input.
dspcal_test(port_name_test dspcal_ports)
dspcal_test(port_table_test dspcal_ports util)
dspcal_test(port_serial_test dspcal_ports util)
dspcal_test(port_tcp_test dspcal_ports util)
dspcal_test(port_system_test dspcal_ports util)
dspcal_test(port_wait_test dspcal_ports util)
