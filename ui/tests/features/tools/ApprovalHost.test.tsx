// @vitest-environment happy-dom
// The approval prompt for tools that ask: one at a time, with the tool's arguments, and closing it
// counts as a refusal.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ApprovalHost, argumentPreview, createApprovals, type Approvals } from "../../../src/features/tools/ApprovalHost";
import { buttonByText, mount, type Mounted } from "../../support/render";

let view: Mounted;
let approvals: Approvals;
const askApproval = (name: string, args: Record<string, string>) => approvals.ask(name, args);

beforeEach(() => {
  view = mount();
  approvals = createApprovals();
  act(() => view.root.render(<ApprovalHost approvals={approvals} />));
});
afterEach(() => {
  view.unmount();
});

const dialog = () => view.host.querySelector<HTMLElement>('[role="dialog"]');
const button = (text: string) => buttonByText(view.host, text);

describe("approval prompt", () => {
  it.each([
    ["Approve", (): void => act(() => button("Approve").click()), true],
    ["Deny", (): void => act(() => button("Deny").click()), false],
    [
      "Escape",
      (): void =>
        act(() => {
          dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
        }),
      false,
    ],
  ])("%s answers %s and closes it", async (_label, answer, approved) => {
    let answered: boolean | undefined;
    act(() => {
      void askApproval("type_text", { text: "<b>Dear</b> Sam" }).then((v) => (answered = v));
    });
    expect(dialog()!.getAttribute("aria-label")).toBe("Allow type_text?");
    // Arguments are shown as text, never as markup.
    expect(dialog()!.querySelector("pre")!.textContent).toBe("<b>Dear</b> Sam");
    expect(dialog()!.querySelector("b")).toBeNull();
    expect(dialog()!.contains(document.activeElement)).toBe(true);
    answer();
    await act(async () => undefined);
    expect(answered).toBe(approved);
    expect(dialog()).toBeNull();
  });

  it("asks one at a time, in order", async () => {
    const answers: [string, boolean][] = [];
    act(() => {
      void askApproval("shell", { command: "ls" }).then((v) => answers.push(["shell", v]));
      void askApproval("trash", { path: "/a" }).then((v) => answers.push(["trash", v]));
    });
    expect(view.host.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(dialog()!.getAttribute("aria-label")).toBe("Allow shell?");
    // Two quick clicks on the first prompt answer only that one.
    const deny = button("Deny");
    act(() => {
      deny.click();
      deny.click();
    });
    await act(async () => undefined);
    expect(dialog()!.getAttribute("aria-label")).toBe("Allow trash?");
    expect(answers).toEqual([["shell", false]]);
    act(() => button("Approve").click());
    await act(async () => undefined);
    expect(answers).toEqual([
      ["shell", false],
      ["trash", true],
    ]);
  });

  it("shows the start of a long argument and how much more there is", async () => {
    const pasted = "x".repeat(1_000_000);
    act(() => {
      void askApproval("orchestrate", { request: pasted, tools: "run_command, write_file" });
    });
    const [request, tools] = Array.from(dialog()!.querySelectorAll("pre"), (pre) => pre.textContent);
    expect(request).toBe("x".repeat(2000) + "… (998,000 more characters)");
    expect(tools).toBe("run_command, write_file");
    act(() => button("Deny").click());
    await act(async () => undefined);
  });
});

describe("argument preview", () => {
  it.each([
    ["a short text whole", "ls -la", "ls -la"],
    ["exactly the bound whole", "y".repeat(2000), "y".repeat(2000)],
    ["one more cut", "y".repeat(2001), "y".repeat(2000) + "… (1 more characters)"],
    // An emoji across the bound stays whole, and counts as one character of the rest.
    ["a pair of units across the bound kept whole", "y".repeat(1999) + "😀" + "z", "y".repeat(1999) + "… (2 more characters)"],
  ])("keeps %s", (_case, value, shown) => {
    expect(argumentPreview(value)).toBe(shown);
  });
});
