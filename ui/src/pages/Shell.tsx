import { isShell } from "../lib/bridge";

export function PageShell({ title }: { title: string }) {
  return (
    <>
      <div className="bar" />
      <main>
        <h1>{title}</h1>
        <p>{isShell() ? "Running in the Quor window." : "Running in a browser."}</p>
      </main>
    </>
  );
}
