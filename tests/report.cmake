# The calibration report end to end: dspctl's fillings record and its report command against the simulator
# on a pseudo-terminal (the wire helpers are the window tests'), and the page as headless Chromium prints it.
dspcal_test(dspctl_report_test dspcal_app dspcal_sim)
add_dependencies(dspctl_report_test dspctl dspcal_files)
dspcal_test(report_browser_test dspcal_settings)
add_dependencies(report_browser_test dspctl)
# Verification end to end: readings taken with dspctl for fillings against the simulator, the refusals and exit
# codes, the write from the references, and the report with as found, as left and the verdict, printed by Chromium.
dspcal_test(dspctl_verification_test dspcal_app dspcal_sim)
add_dependencies(dspctl_verification_test dspctl dspcal_files)
