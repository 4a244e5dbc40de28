package vorn.callers;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;

/** LSP frames over a byte stream: "Content-Length" headers, then a JSON body. */
final class Lsp {
  private final InputStream in;
  private final OutputStream out;

  Lsp(InputStream in, OutputStream out) {
    this.in = in;
    this.out = out;
  }

  /** The next message's body; null at the end of the stream. */
  String read() throws IOException {
    long length = -1;
    while (true) {
      String line = readLine();
      if (line == null) return null;
      line = line.trim();
      if (line.isEmpty()) {
        if (length >= 0) break;
        continue;
      }
      int colon = line.indexOf(':');
      if (colon > 0 && line.substring(0, colon).trim().equalsIgnoreCase("Content-Length")) {
        length = Long.parseLong(line.substring(colon + 1).trim());
      }
    }
    if (length > Integer.MAX_VALUE - 8) throw new IOException("message too long");
    byte[] body = in.readNBytes((int) length);
    if (body.length < length) return null;
    return new String(body, StandardCharsets.UTF_8);
  }

  private String readLine() throws IOException {
    ByteArrayOutputStream line = new ByteArrayOutputStream();
    while (true) {
      int b = in.read();
      if (b < 0) return line.size() == 0 ? null : line.toString(StandardCharsets.UTF_8);
      if (b == '\n') return line.toString(StandardCharsets.UTF_8);
      if (line.size() > 65536) throw new IOException("header line too long");
      line.write(b);
    }
  }

  synchronized void write(Object message) throws IOException {
    byte[] body = Json.write(message).getBytes(StandardCharsets.UTF_8);
    out.write(("Content-Length: " + body.length + "\r\n\r\n").getBytes(StandardCharsets.US_ASCII));
    out.write(body);
    out.flush();
  }

  /** "file://" and the path, every byte but ASCII letters, digits, "-._~/" as "%XX". */
  static String fileUri(String path) {
    StringBuilder uri = new StringBuilder("file://");
    for (byte b : path.getBytes(StandardCharsets.UTF_8)) {
      int c = b & 0xff;
      boolean plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
          || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
      if (plain) {
        uri.append((char) c);
      } else {
        uri.append('%').append("0123456789ABCDEF".charAt(c >> 4)).append("0123456789ABCDEF".charAt(c & 15));
      }
    }
    return uri.toString();
  }

  /** The path a "file://" URI names, "%XX" decoded. */
  static String uriPath(String uri) {
    String rest = uri.startsWith("file://") ? uri.substring(7) : uri;
    byte[] raw = rest.getBytes(StandardCharsets.UTF_8);
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    for (int i = 0; i < raw.length; i++) {
      if (raw[i] == '%' && i + 2 < raw.length) {
        try {
          bytes.write(Integer.parseInt(new String(raw, i + 1, 2, StandardCharsets.US_ASCII), 16));
          i += 2;
          continue;
        } catch (NumberFormatException e) {
          // a lone "%" stands for itself
        }
      }
      bytes.write(raw[i]);
    }
    return bytes.toString(StandardCharsets.UTF_8);
  }
}
