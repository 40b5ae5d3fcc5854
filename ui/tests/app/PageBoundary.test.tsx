// @vitest-environment happy-dom
// A drawing error stops at its boundary: the page-wide one offers to draw everything again, a
// feature's one replaces only the feature and the rest of the window keeps working.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageBoundary } from "../../src/app/PageBoundary";
import { FeatureBoundary } from "../../src/features/chat/view/FeatureBoundary";
import { buttonByText, mount, type Mounted } from "../support/render";

let broken = true;
function Fragile({ message }: { message: string }) {
  if (broken) throw new Error(message);
  return <p>drawn</p>;
}

let view: Mounted;
let logged: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  broken = true;
  view = mount();
  logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  view.unmount();
  logged.mockRestore();
});

const button = (text: string) => buttonByText(view.host, text);

describe("boundaries", () => {
  it("the page boundary shows the error and draws the page again on Try again", () => {
    act(() =>
      view.root.render(
        <PageBoundary>
          <Fragile message="bad record" />
        </PageBoundary>,
      ),
    );
    expect(view.host.querySelector("h2")?.textContent).toBe("Something went wrong");
    expect(view.host.textContent).toContain("bad record");
    expect(logged.mock.calls.some((call) => call[0] === "[Quor] Error caught by boundary:")).toBe(true);

    broken = false;
    act(() => button("Try again").click());
    expect(view.host.textContent).toBe("drawn");
  });

  it("an error without a message gets the general text", () => {
    act(() =>
      view.root.render(
        <PageBoundary>
          <Fragile message="" />
        </PageBoundary>,
      ),
    );
    expect(view.host.textContent).toContain("An unexpected error occurred");
  });

  it("a feature boundary replaces only its feature and retries it", () => {
    act(() =>
      view.root.render(
        <div>
          <span id="rest">conversation</span>
          <FeatureBoundary name="Canvas">
            <Fragile message="frame failed" />
          </FeatureBoundary>
        </div>,
      ),
    );
    expect(view.host.querySelector("#rest")?.textContent).toBe("conversation");
    expect(view.host.textContent).toContain("Canvas unavailable");
    expect(logged.mock.calls.some((call) => call[0] === "[Quor Canvas] Crashed:" && call[1] === "frame failed")).toBe(true);

    broken = false;
    act(() => button("Retry").click());
    expect(view.host.textContent).toBe("conversationdrawn");
  });
});
