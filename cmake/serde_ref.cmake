# The reference decoder behind the differential tests of the envelope decoder and the JSON
# reader (serde_json).
vorn_cargo_reference(serde_ref envelope_differential_test SERDE_REF_PATH)
