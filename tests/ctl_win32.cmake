# dspctl's strict JSON reader (backup and compare), alike on Windows.
dspcal_test(json_reader_test dspcal_ctl_json)
