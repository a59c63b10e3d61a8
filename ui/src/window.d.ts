// What the program and the tests reach on the page's window, and what the program gives it.
interface Window {
  /** The program's message channel, made read-only by the program before the page runs. */
  ipc?: { postMessage(text: string): void };
  __pelsor_reply?: (id: number, reply: { ok?: boolean; data?: unknown; error?: string }) => void;
  pelsor?: { refreshBehavior(): Promise<void> };
  __pelsor?: { state: object; render(keepScroll?: boolean): void; go(tab: string): Promise<void> };
  call?: (cmd: string, args?: object) => Promise<unknown>;
}
