# The calibration journal on Windows, run under wine: the same lines and file, put on the disk with _commit.
dspcal_test(journal_test dspcal_settings)
# The user's working folder on Windows, under folders with Cyrillic names: wide paths throughout.
dspcal_test(user_folder_test dspcal_settings)
# The test fillings record and the calibration report, alike on Windows.
dspcal_test(fillings_test dspcal_settings)
dspcal_test(report_test dspcal_settings)
add_dependencies(report_test dspcal_files)
