# dspctl run as a program against the simulator on a pseudo-terminal (the wire helpers are the window tests').
dspcal_test(dspctl_test dspcal_app dspcal_sim)
add_dependencies(dspctl_test dspctl)
# The window (in this process) and dspctl (a child) started in the user's folder: one journal for both.
dspcal_test(shared_folder_test dspcal_app dspcal_sim)
add_dependencies(shared_folder_test dspctl)
# dspctl totals, backup and compare against the simulator; the strict JSON reader they read backups with.
dspcal_test(dspctl_backup_test dspcal_app dspcal_sim dspcal_ctl_json)
add_dependencies(dspctl_backup_test dspctl)
dspcal_test(json_reader_test dspcal_ctl_json)

# The frame trace of the window's "Read.." and the decoder's meanings.
dspcal_test(frame_trace_test dspcal_app dspcal_sim)
add_dependencies(frame_trace_test dspcal_files)
# A late reply thrown away with the line settled; every exchange of dspctl read and write answered late.
dspcal_test(line_recovery_test dspcal_app dspcal_sim)
add_dependencies(line_recovery_test dspctl)
