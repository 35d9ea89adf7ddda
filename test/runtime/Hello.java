// Run by the launcher inside a real runtime image: echoes what it was given.
public class Hello {
    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("fail")) {
            throw new IllegalStateException("asked to fail");
        }
        StringBuilder out = new StringBuilder("Hello");
        for (String arg : args) {
            out.append(" [").append(arg).append(']');
        }
        out.append(" TW_HELLO=").append(System.getenv("TW_HELLO"));
        out.append(" app-path=").append(System.getProperty("tarnwick.app-path") != null);
        System.out.println(out);
    }
}
