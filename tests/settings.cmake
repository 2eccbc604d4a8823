# Persistent settings: the pointer collection, the settings reader and the in-place key writer.
dspcal_test(collection_test dspcal_settings)
dspcal_test(ini_reader_test dspcal_settings)
dspcal_test(ini_writer_test dspcal_settings)
# The calibration journal: its lines and a file only ever appended to; here also its time stamps in zones set
# through TZ, the POSIX way.
dspcal_test(journal_test dspcal_settings)
target_compile_definitions(journal_test PRIVATE DSPCAL_JOURNAL_ZONES=1)
# The record of a write in progress: whole or torn, held by one writer, left for the next start, and nothing of
# it left on a full disk (a file size limit in a child).
dspcal_test(write_intent_test dspcal_settings)
# The user's own working folder, made and filled from the program's shipped files.
dspcal_test(user_folder_test dspcal_settings)
# The test fillings record: its lines, appended by the journal's rules.
dspcal_test(fillings_test dspcal_settings)
# Verification: a filling's error and verdict, the reading and the permitted error as typed, the adjustment,
# as found and as left, the references record and the settings file.
dspcal_test(verification_test dspcal_settings)
# The calibration report from both files: the bounded CSV reader, the events, the unread lines, the page (the
# Russian one from the catalogue the build places beside the program).
dspcal_test(report_test dspcal_settings)
add_dependencies(report_test dspcal_files)
