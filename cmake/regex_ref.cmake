# The reference engine behind the differential test of the scanner's patterns (the regex
# crate).
vorn_cargo_reference(regex_ref regex_reference_test REGEX_REF_PATH)
