# Persistent settings: the pointer collection, the settings reader and the in-place key writer.
dspcal_test(collection_test dspcal_settings)
dspcal_test(ini_reader_test dspcal_settings)
dspcal_test(ini_writer_test dspcal_settings)
