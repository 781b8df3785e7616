# One target per reader of the XML stored files.
ombrix_fuzzer(fuzz_qor_xml fuzz_qor_xml.cpp storedfiles)
ombrix_fuzzer(fuzz_catalogue fuzz_catalogue.cpp storedfiles)
ombrix_fuzzer(fuzz_control_file fuzz_control_file.cpp storedfiles)
ombrix_fuzzer(fuzz_ctrlptr_file fuzz_ctrlptr_file.cpp storedfiles)
