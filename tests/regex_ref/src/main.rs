// regex_ref FILE: applies the scanner's class and method patterns to every line of FILE
// (lines end at "\n"; everything else, "\r" included, belongs to the line) and prints one
// line per input line: the class pattern's group 2, a tab, the method pattern's group 4,
// "-" where a pattern does not match.
use regex::Regex;
use std::io::Write;

fn main() {
    let class = Regex::new(r"\b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*)").unwrap();
    let method = Regex::new(
        r"^\s*(public|protected|private)?\s*(static\s+)?([A-Za-z0-9_<>\[\], ?]+)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*$",
    )
    .unwrap();
    let path = std::env::args().nth(1).expect("usage: regex_ref FILE");
    let bytes = std::fs::read(&path).expect("cannot read the input file");
    let text = String::from_utf8(bytes).expect("the input is not UTF-8");
    let body = text.strip_suffix('\n').unwrap_or(&text);
    let mut out = String::new();
    if !text.is_empty() {
        for line in body.split('\n') {
            let c = class
                .captures(line)
                .and_then(|m| m.get(2))
                .map_or("-", |g| g.as_str());
            let m = method
                .captures(line)
                .and_then(|m| m.get(4))
                .map_or("-", |g| g.as_str());
            out.push_str(c);
            out.push('\t');
            out.push_str(m);
            out.push('\n');
        }
    }
    std::io::stdout().write_all(out.as_bytes()).unwrap();
}
