// Reference decoder for the differential tests. Reads one input per stdin line, given as
// hex digits of the input bytes, and prints one line per input: "OK " and a canonical
// rendering of the decoded value, or "ERR " and the error's display text.
//
//   serde_ref value       parse each input as a dynamic JSON value
//   serde_ref envelope    decode each input as a request envelope
//   serde_ref write       parse each input as a value and print it as compact JSON
//   serde_ref debug-table print the code point ranges the string debug form escapes
use serde_derive::Deserialize;
use serde_json::Value;
use std::io::{BufRead, Write};

#[allow(dead_code)]
#[derive(Deserialize)]
struct RequestEnvelope {
    version: String,
    request_id: String,
    trace_id: String,
    session_id: Option<String>,
    source: String,
    target: String,
    action: String,
    payload: Value,
    meta: Option<Value>,
}

fn push_text(out: &mut String, text: &str) {
    out.push('"');
    for c in text.chars() {
        match c {
            '"' => out.push_str("\\\""),
            '\\' => out.push_str("\\\\"),
            c if (c as u32) < 0x20 => out.push_str(&format!("\\u{:04x}", c as u32)),
            c => out.push(c),
        }
    }
    out.push('"');
}

fn push_value(out: &mut String, value: &Value) {
    match value {
        Value::Null => out.push_str("null"),
        Value::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        Value::Number(n) => {
            if let Some(u) = n.as_u64() {
                out.push_str(&format!("u{}", u));
            } else if let Some(i) = n.as_i64() {
                out.push_str(&format!("i{}", i));
            } else {
                out.push_str(&format!("f{:016x}", n.as_f64().unwrap().to_bits()));
            }
        }
        Value::String(s) => push_text(out, s),
        Value::Array(items) => {
            out.push('[');
            for (i, item) in items.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                push_value(out, item);
            }
            out.push(']');
        }
        Value::Object(map) => {
            out.push('{');
            for (i, (k, v)) in map.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                push_text(out, k);
                out.push(':');
                push_value(out, v);
            }
            out.push('}');
        }
    }
}

fn push_optional_text(out: &mut String, text: &Option<String>) {
    match text {
        Some(t) => push_text(out, t),
        None => out.push('-'),
    }
}

fn render_envelope(e: &RequestEnvelope) -> String {
    let mut out = String::new();
    for (i, text) in [&e.version, &e.request_id, &e.trace_id].iter().enumerate() {
        if i > 0 {
            out.push(',');
        }
        push_text(&mut out, text);
    }
    out.push(',');
    push_optional_text(&mut out, &e.session_id);
    for text in [&e.source, &e.target, &e.action].iter() {
        out.push(',');
        push_text(&mut out, text);
    }
    out.push(',');
    push_value(&mut out, &e.payload);
    out.push(',');
    match &e.meta {
        Some(m) => push_value(&mut out, m),
        None => out.push('-'),
    }
    out
}

fn unhex(line: &str) -> Option<Vec<u8>> {
    let digits = line.trim_end().as_bytes();
    if digits.len() % 2 != 0 {
        return None;
    }
    let nibble = |c: u8| (c as char).to_digit(16).map(|d| d as u8);
    digits
        .chunks(2)
        .map(|pair| Some(nibble(pair[0])? << 4 | nibble(pair[1])?))
        .collect()
}

fn print_ranges(out: &mut impl Write, name: &str, escaped: impl Fn(char) -> bool) {
    let mut start: Option<u32> = None;
    for cp in 0..=0x110000u32 {
        let hit = char::from_u32(cp).map_or(false, |c| escaped(c));
        match (hit, start) {
            (true, None) => start = Some(cp),
            (false, Some(s)) => {
                writeln!(out, "{} {:x} {:x}", name, s, cp - 1).unwrap();
                start = None;
            }
            _ => {}
        }
    }
}

fn main() {
    let mode = std::env::args().nth(1).unwrap_or_default();
    let stdout = std::io::stdout();
    let mut out = std::io::BufWriter::new(stdout.lock());
    if mode == "debug-table" {
        let unicode_escaped = |s: String| format!("{:?}", s).contains("\\u{");
        print_ranges(&mut out, "first", |c| unicode_escaped(c.to_string()));
        print_ranges(&mut out, "later", |c| unicode_escaped(format!("a{}", c)));
        return;
    }
    let stdin = std::io::stdin();
    for line in stdin.lock().lines() {
        let line = line.expect("stdin");
        let bytes = match unhex(&line) {
            Some(b) => b,
            None => {
                writeln!(out, "BADHEX").unwrap();
                continue;
            }
        };
        let text = match std::str::from_utf8(&bytes) {
            Ok(t) => t,
            Err(_) => {
                writeln!(out, "NOTUTF8").unwrap();
                continue;
            }
        };
        let answer = if mode == "envelope" {
            match serde_json::from_str::<RequestEnvelope>(text) {
                Ok(e) => format!("OK {}", render_envelope(&e)),
                Err(err) => format!("ERR {}", err),
            }
        } else if mode == "write" {
            match serde_json::from_str::<Value>(text) {
                Ok(v) => format!("OK {}", serde_json::to_string(&v).unwrap()),
                Err(err) => format!("ERR {}", err),
            }
        } else {
            match serde_json::from_str::<Value>(text) {
                Ok(v) => {
                    let mut s = String::from("OK ");
                    push_value(&mut s, &v);
                    s
                }
                Err(err) => format!("ERR {}", err),
            }
        };
        writeln!(out, "{}", answer).unwrap();
    }
}
