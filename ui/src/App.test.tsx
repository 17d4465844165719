import { render, screen } from "@testing-library/react";
import App from "./App";

test("renders the frame", () => {
  render(<App />);
  expect(screen.getByText("Kelvane Music Player")).toBeInTheDocument();
});
