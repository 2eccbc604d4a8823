# Protocol engine: frames, the dispenser objects, polling and the operations, against the simulator.
dspcal_test(frames_test dspcal_protocol)
dspcal_test(trk_test dspcal_protocol)
dspcal_test(exchange_result_test dspcal_protocol)
dspcal_test(virtual_trk_test dspcal_protocol)
dspcal_test(filling_session_test dspcal_protocol)
dspcal_test(exchange_test dspcal_protocol dspcal_sim)
dspcal_test(operations_test dspcal_protocol dspcal_sim)
dspcal_test(exchange_loop_test dspcal_protocol dspcal_sim)
dspcal_test(calibration_test dspcal_protocol dspcal_sim)
# The controller module as the front ends drive it: read, write with its journal's folder, filling.
dspcal_test(controller_module_test dspcal_protocol dspcal_sim)
