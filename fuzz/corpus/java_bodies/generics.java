Map<String, List<Integer>> get(int a, int b) {
public static <T> T id(T t) {
void f(g(x)) {
