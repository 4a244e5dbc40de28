public class A {
    public void run() {
